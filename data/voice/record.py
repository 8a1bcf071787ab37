#!/usr/bin/python3
"""Records a sentence list with Festival's US English HTS voice and writes one manifest per
sentence: 16 kHz 16-bit mono audio, the phones Festival spoke with their times, the words with
their phones beside our lexicon's, an F0 track and pitch marks. data/voice/README.md describes
the files.

usage: record.py audio --sentences FILE --out DIR [-j JOBS] [--chunk N]
       record.py manifest --sentences FILE --out DIR --qnspeak EXE --db TPDB [-j JOBS]

The audio step (Festival, sox, SPTK: about a minute for a thousand sentences on 8 cores) writes
wav/, festival/ (Festival's segments and words, SPTK's F0 track) and recorded.tsv; the manifest
step (seconds) reads them with our speak tool's pronunciations and writes manifest/, summary.txt
and index.tsv, so that a change to the text side does not record the corpus again.

Per sentence:
- Festival (voice_cmu_us_slt_arctic_hts) synthesises the text and saves its wave, its segment
  end times (utt.save.segs) and its words with their syllables and segments.
- sox resamples the wave to 16 kHz 16-bit mono, without dither, in repeatable mode.
- The segment end times, at 16 kHz, are the phone boundaries; the last phone ends where the
  audio does. Festival's phone names become ours (voicelib.festival_phone).
- Each word's phones, in our lexicon's notation with Festival's syllables and stress, stand
  beside what our speak tool says for the word; a word whose phones or stress differ gets
  phoneme markup (<lex phonemes='...'>word</lex>) in the sentence's markup text.
- SPTK's pitch (RAPT, 5 ms frames, 80 to 400 Hz) gives the F0 track; pitch marks are placed,
  one per period, on the waveform's peaks of the stronger polarity, inside the stretches that
  are both voiced by F0 and inside a voiced phone.

Sentences are shared out in fixed chunks, one Festival process per chunk, JOBS at a time; a
sentence's files depend only on its text, so the outputs do not depend on JOBS or the chunks.
recorded.tsv and index.tsv are written last, each standing for its whole step.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.dont_write_bytecode = True  # nothing written beside the sources
import voicelib as vl  # noqa: E402

RATE = 16000
FRAME = 80          # F0 frame shift in samples (5 ms)
F0_MIN, F0_MAX = 80, 400
# How far the audio may end from Festival's last segment end before the recording is refused.
END_SLACK = RATE // 100

FESTIVAL_RECORD = r"""
(define (qn_record text base)
  (let ((u (eval (list 'Utterance 'Text text))) (fd nil))
    (utt.synth u)
    (utt.save.wave u (string-append base ".wav") 'riff)
    (utt.save.segs u (string-append base ".segs"))
    (set! fd (fopen (string-append base ".words") "w"))
    (qn_words u fd)
    (fclose fd)
    t))
"""


def festival_chunk(items, tmp):
    script = ["(%s)" % vl.FESTIVAL_VOICE, vl.FESTIVAL_WORDS, FESTIVAL_RECORD]
    for ident, text in items:
        script.append("(qn_record %s %s)" % (vl.scheme_string(text),
                                             vl.scheme_string(os.path.join(tmp, ident))))
    p = subprocess.run(["festival", "--pipe"], input="\n".join(script) + "\n",
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("festival failed: " + p.stderr[-2000:])


def read_segs(path):
    """utt.save.segs: a '#' line, then 'end 100 name' per segment."""
    segs = []
    with open(path) as f:
        body = False
        for line in f:
            if line.startswith("#"):
                body = True
                continue
            if body and line.strip():
                end, _, name = line.split()
                segs.append((float(end), name))
    return segs


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise RuntimeError("%s: not 16 kHz 16-bit mono" % path)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def f0_track(x):
    p = subprocess.run(["sptk", "pitch", "-a", "0", "-s", str(RATE // 1000), "-p", str(FRAME),
                        "-L", str(F0_MIN), "-H", str(F0_MAX), "-o", "1"],
                       input=x.astype("<f4").tobytes(), capture_output=True)
    if p.returncode != 0:
        raise RuntimeError("sptk pitch failed: " + p.stderr.decode(errors="replace"))
    return np.frombuffer(p.stdout, dtype="<f4")


def voiced_stretches(n, f0, phones):
    """[a, b) sample ranges voiced by F0 and inside voiced phones."""
    mask = np.zeros(n, dtype=bool)
    for ph in phones:
        if ph["phone"] in vl.VOICED:
            mask[ph["start_sample"]:ph["end_sample"]] = True
    frames = np.repeat(f0 > 0, FRAME)[:n]
    mask[:len(frames)] &= frames
    mask[len(frames):] = False
    edges = np.flatnonzero(np.diff(np.concatenate(([0], mask.astype(np.int8), [0]))))
    return list(zip(edges[0::2].tolist(), edges[1::2].tolist()))


def pitch_marks(x, f0, stretches):
    """One mark per period: the first at the strongest peak of the stretch's first period, each
    next one at the strongest peak within 30% of a period around where the period predicts it."""
    if not stretches:
        return []
    y = x.astype(np.float64)
    voiced = np.concatenate([y[a:b] for a, b in stretches])
    if -voiced.min() > voiced.max():
        y = -y
    marks = []
    for a, b in stretches:
        def period(t):
            k = min(t // FRAME, len(f0) - 1)
            return RATE / float(f0[k]) if f0[k] > 0 else RATE / float(F0_MIN)
        t = a + int(np.argmax(y[a:min(b, a + int(period(a)))]))
        while True:
            marks.append(t)
            T = period(t)
            lo = t + int(round(0.7 * T))
            hi = min(b, t + int(round(1.3 * T)) + 1)
            if lo >= hi:
                break
            t = lo + int(np.argmax(y[lo:hi]))
    return marks


def align_words(fwords, segs):
    """Festival's words over the segment list: each word's first and last segment index."""
    out = []
    k = 0
    for name, syls in fwords:
        names = [p for _, ps in syls for p in ps]
        while k < len(segs) and vl.festival_phone(segs[k][1]) == vl.SILENCE:
            k += 1
        first = k
        for p in names:
            if k >= len(segs) or segs[k][1] != p:
                raise RuntimeError("word %r does not match the segments at %d" % (name, k))
            k += 1
        out.append((first, k - 1))
    return out


def record_audio(items, tmp, out):
    """Festival's wave at 16 kHz, its segments and words, and the F0 track, for each item."""
    festival_chunk(items, tmp)
    got = []
    for ident, _ in items:
        wav = os.path.join(out, "wav", ident + ".wav")
        subprocess.run(["sox", "-R", "-D", "-V1", os.path.join(tmp, ident + ".wav"),
                        "-r", str(RATE), "-b", "16", "-c", "1", wav], check=True)
        for ext in (".segs", ".words"):
            shutil.copyfile(os.path.join(tmp, ident + ext), os.path.join(out, "festival", ident + ext))
        x = read_wav(wav)
        with open(os.path.join(out, "festival", ident + ".f0"), "wb") as f:
            f.write(f0_track(x).tobytes())
        got.append((ident, len(x)))
    return got


def build_manifest(ident, text, out, ours):
    wav_rel = os.path.join("wav", ident + ".wav")
    x = read_wav(os.path.join(out, wav_rel))
    n = len(x)
    base = os.path.join(out, "festival", ident)
    segs = read_segs(base + ".segs")
    with open(base + ".words") as f:
        fwords = vl.read_festival_words(f)
    with open(base + ".f0", "rb") as f:
        f0 = np.frombuffer(f.read(), dtype="<f4")
    if not segs:
        raise RuntimeError("%s: Festival gave no segments" % ident)
    if abs(int(round(segs[-1][0] * RATE)) - n) > END_SLACK:
        raise RuntimeError("%s: segments end at %.4f s, the audio at %d samples"
                           % (ident, segs[-1][0], n))

    phones = []
    start = 0
    for k, (end, name) in enumerate(segs):
        stop = n if k == len(segs) - 1 else int(round(end * RATE))
        if stop <= start:
            raise RuntimeError("%s: segment %d (%s) has no length" % (ident, k, name))
        ph = {"phone": vl.festival_phone(name), "start": round(start / RATE, 7),
              "end": round(stop / RATE, 7), "start_sample": start, "end_sample": stop}
        if ph["phone"] != name:
            ph["festival"] = name
        phones.append(ph)
        start = stop

    spans = align_words(fwords, segs)
    if ours is None or len(ours) != len(fwords):
        raise RuntimeError("%s: our words and Festival's differ" % ident)
    words = []
    markup, pos = [], 0
    for (name, syls), (first, last), w in zip(fwords, spans, ours):
        if name.lower() != w["text"]:
            raise RuntimeError("%s: Festival's word %r where ours is %r" % (ident, name, w["text"]))
        mapped = [(stress, [vl.festival_phone(p) for p in ps]) for stress, ps in syls]
        phonemes = vl.syllabified(mapped)
        differs = vl.phones_and_stress(phonemes) != vl.phones_and_stress(w["phonemes"])
        words.append({"text": w["text"], "first_phone": first, "last_phone": last,
                      "phonemes": phonemes, "lexicon": w["phonemes"], "differs": differs})
        begin, stop = w["offset"], w["offset"] + len(w["text"])
        markup.append(text[pos:begin])
        token = text[begin:stop]
        markup.append("<lex phonemes='%s'>%s</lex>" % (phonemes.strip(), token) if differs else token)
        pos = stop
    markup.append(text[pos:])

    marks = pitch_marks(x, f0, voiced_stretches(n, f0, phones))
    m = {
        "id": ident, "text": text, "markup": "".join(markup), "wav": wav_rel,
        "sample_rate": RATE, "samples": n, "phones": phones, "words": words,
        "f0": {"frame_shift": FRAME, "min": F0_MIN, "max": F0_MAX,
               "values": [round(float(v), 2) for v in f0]},
        "pitch_marks": marks,
    }
    write_manifest(os.path.join(out, "manifest", ident + ".json"), m)
    return m


def write_manifest(path, m):
    """JSON laid out for reading and diffing: one phone or word per line."""
    d = lambda v: json.dumps(v, ensure_ascii=True)
    lines = ["{"]
    for key in ("id", "text", "markup", "wav", "sample_rate", "samples"):
        lines.append(" %s: %s," % (d(key), d(m[key])))
    for key in ("phones", "words"):
        lines.append(" %s: [" % d(key))
        lines.append(",\n".join("  " + d(v) for v in m[key]))
        lines.append(" ],")
    lines.append(' "f0": %s,' % d(m["f0"]))
    lines.append(' "pitch_marks": %s' % d(m["pitch_marks"]))
    lines.append("}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def summary(ms, ours):
    """Counts over the whole set: audio, phones, Festival's diphones, word differences, and how
    many of the diphones our lexicon gives these sentences Festival's phones hold."""
    samples = sum(m["samples"] for m in ms)
    diph, phones, mapped, differ, nwords = set(), 0, {}, 0, 0
    lexicon = set()
    for words in ours:
        lexicon.update(vl.diphones(words))
    for m in ms:
        seq = [p["phone"] for p in m["phones"]]
        phones += len(seq)
        diph.update(zip(seq, seq[1:]))
        for p in m["phones"]:
            if "festival" in p:
                key = "%s->%s" % (p["festival"], p["phone"])
                mapped[key] = mapped.get(key, 0) + 1
        for w in m["words"]:
            nwords += 1
            differ += w["differs"]
    lines = ["sentences\t%d" % len(ms), "seconds\t%.3f" % (samples / RATE), "samples\t%d" % samples,
             "phones\t%d" % phones, "words\t%d" % nwords,
             "words_differing_from_lexicon\t%d" % differ,
             "festival_diphones\t%d" % len(diph), "lexicon_diphones\t%d" % len(lexicon),
             "lexicon_diphones_recorded\t%d" % len(lexicon & diph)]
    lines += ["mapped\t%s\t%d" % (k, mapped[k]) for k in sorted(mapped)]
    return lines


def chunks_of(n, size):
    return [list(range(i, min(i + size, n))) for i in range(0, n, size)]


def fresh(out, subs, stamp):
    if os.path.exists(stamp):
        os.remove(stamp)
    for sub in subs:
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        os.makedirs(os.path.join(out, sub))


def write_atomic(path, lines):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".part", path)


def audio_step(a, items):
    stamp = os.path.join(a.out, "recorded.tsv")
    fresh(a.out, ("wav", "festival"), stamp)
    tmp = tempfile.mkdtemp(prefix="record.", dir=a.out)
    got = []
    try:
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for g in pool.map(lambda c: record_audio([items[i] for i in c], tmp, a.out),
                              chunks_of(len(items), a.chunk)):
                got += g
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    write_atomic(stamp, ["# id\tsamples"] + ["%s\t%d" % g for g in got])
    print("recorded %d sentences, %.1f s of audio" % (len(got), sum(n for _, n in got) / RATE))


def manifest_step(a, items):
    index = os.path.join(a.out, "index.tsv")
    fresh(a.out, ("manifest",), index)
    ours = vl.pronounce(a.qnspeak, a.db, [t for _, t in items])
    ms = []
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for got in pool.map(lambda c: [build_manifest(items[i][0], items[i][1], a.out, ours[i])
                                       for i in c], chunks_of(len(items), a.chunk)):
            ms += got
    lines = summary(ms, ours)
    write_atomic(os.path.join(a.out, "summary.txt"), lines)
    write_atomic(index, ["# id\twav\tsamples\tmanifest"] +
                 ["%s\t%s\t%d\t%s" % (m["id"], m["wav"], m["samples"],
                                       os.path.join("manifest", m["id"] + ".json")) for m in ms])
    print("\n".join(lines))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("step", choices=("audio", "manifest"))
    ap.add_argument("--sentences", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--qnspeak")
    ap.add_argument("--db")
    ap.add_argument("-j", "--jobs", type=int, default=8)
    ap.add_argument("--chunk", type=int, default=8)
    a = ap.parse_args(argv[1:])
    items = vl.read_list(a.sentences)
    os.makedirs(a.out, exist_ok=True)
    if a.step == "audio":
        audio_step(a, items)
    else:
        if not a.qnspeak or not a.db:
            ap.error("the manifest step needs --qnspeak and --db")
        manifest_step(a, items)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
