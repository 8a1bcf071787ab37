#!/usr/bin/python3
"""Voice control as a caller uses it, judged on the audio: RMS and length of the speech (from its
first to its last sound, or over the spans of the words in each phrase's spurt XML), and the
median F0 by SPTK's pitch.

  1. Volume 0 is silence, its timing and callbacks those of volume 1: the speak tool with a
     signal element of amplitude 0, the engine's word spans, and the say tool (the plug-in) at
     volume 0, 0.5 and 1.
  2. SSML prosody through the speak tool, a table of every form of rate, pitch and volume:
     rate changes the length by its factor, pitch the median F0, volume the RMS.
  3. Fast speech keeps every word audible: each word's loudness against the utterance's, at rates
     up to 3.0, within a factor 3 of its loudness at rate 1.0 (pipelined and whole phrases).
  4. A user lexicon with lines the voice cannot speak: the refusals are reported, and the words
     are spoken as without the lexicon (the say tool, and the engine's count).
  5. An inserted wave of 8000 Hz on the 16000 Hz voice keeps its length in seconds and its pitch.

usage: voice_control_check.py QNSPEAK SPANS QNSAY VOICE [DNN_VOICE]
(SPANS is build/tests/engine_speak_spans.)
"""
import os
import subprocess
import sys
import tempfile
import wave
import xml.etree.ElementTree as ET

import numpy as np

QNSPEAK, SPANS, QNSAY, VOICE = sys.argv[1:5]
DNN_VOICE = sys.argv[5] if len(sys.argv) > 5 else None
SPTK_ENV = dict(os.environ, PATH="/usr/libexec/sptk/bin" + os.pathsep + os.environ.get("PATH", ""))
RATE = 16000
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def read_aiff(path, tmp):
    raw = os.path.join(tmp, "aiff.raw")
    subprocess.run(["sox", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw], check=True)
    return np.fromfile(raw, dtype="<i2").astype(np.float64)


def speak(tmp, markup, voice=VOICE, name="out", extra=()):
    path = os.path.join(tmp, name + ".wav")
    r = subprocess.run([QNSPEAK, "--voice", voice, "-w", path] + list(extra) + [markup],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("qnspeak failed: " + r.stderr[-500:])
    return read_wav(path)


def spans(tmp, text, rate=1.0, pipe=16, lexicon=None):
    """The samples and the words with their spans (seconds) from each phrase's spurt XML, and the
    tool's other lines."""
    path = os.path.join(tmp, "spans.wav")
    args = [SPANS, VOICE, path, "--rate", str(rate), "--pipe", str(pipe)]
    if lexicon:
        args += ["--lexicon", lexicon]
    out = subprocess.run(args + [text], capture_output=True, text=True, check=True).stdout
    words, t, lines = [], 0.0, []
    for block in out.split("<<<phrase\n")[1:]:
        xml, rest = block.split("\n>>>phrase", 1)
        root = ET.fromstring(xml)
        pauses = root.findall("pause")
        for b in pauses[0].iter("break"):
            t += float(b.get("time"))
        for u in root.iter("usel"):
            d = sum(float(v) for v in u.get("dur_fin").split())
            lex = u.find("lex")
            words.append((lex.text.strip(), t, t + d, lex.get("phonemes")))
            t += d
        for b in pauses[-1].iter("break"):
            t += float(b.get("time"))
        lines += rest.split("\n")
    lines += out.split("<<<phrase\n")[0].split("\n")
    return read_wav(path), words, [l for l in lines if l.strip()]


def rms(x):
    return float(np.sqrt(np.mean(x ** 2))) if len(x) else 0.0


def speech(x):
    """From the first to the last 10 ms whose RMS reaches 3% of the loudest."""
    n = RATE // 100
    e = np.array([rms(x[i:i + n]) for i in range(0, len(x) - n, n)])
    loud = np.nonzero(e > 0.03 * e.max())[0]
    return x[loud[0] * n:(loud[-1] + 1) * n]


def median_f0(x, tmp):
    raw = os.path.join(tmp, "f0.raw")
    x.astype(np.float32).tofile(raw)
    with open(raw, "rb") as f:
        out = subprocess.run(["pitch", "-a", "0", "-s", "16", "-p", "80", "-L", "60", "-H", "400", "-o", "1"],
                             stdin=f, capture_output=True, env=SPTK_ENV, check=True).stdout
    f0 = np.frombuffer(out, dtype=np.float32)
    return float(np.median(f0[f0 > 0]))


def volume_zero(tmp):
    text = "The quick brown fox jumps over the lazy dog today."
    voices = [("unit selection", VOICE)] + ([("DNN", DNN_VOICE)] if DNN_VOICE else [])
    for what, voice in voices:
        quiet = speak(tmp, "<speak><sig amplitude='0.000'>%s</sig></speak>" % text, voice)
        full = speak(tmp, "<speak>%s</speak>" % text, voice)
        check(len(quiet) == len(full), "%s: amplitude 0 keeps the length (%d, %d samples)" % (what, len(quiet), len(full)))
        check(np.max(np.abs(quiet)) == 0 and rms(full) > 500,
              "%s: amplitude 0 is silence (peak %d; RMS %.0f at 1)" % (what, np.max(np.abs(quiet)), rms(full)))
    xq, wq, _ = spans(tmp, "<speak><sig amplitude='0.000'>%s</sig></speak>" % text)
    xf, wf, _ = spans(tmp, "<speak>%s</speak>" % text)
    check(wq == wf and len(wq) == 10, "amplitude 0 keeps every word's span in the spurt XML")
    check(np.max(np.abs(xq)) == 0 and len(xq) == len(xf), "and the engine delivers silence of the same length")
    # Through the plug-in: the say tool's volume.
    out, events, levels = {}, {}, {}
    for volume in ("0", "0.5", "1"):
        path = os.path.join(tmp, "say%s.aiff" % volume)
        r = subprocess.run([QNSAY, "-v", VOICE, "-a", volume, "-e", "-o", path, "-t", text],
                           capture_output=True, text=True)
        check(r.returncode == 0, "the say tool speaks at volume %s" % volume)
        out[volume] = read_aiff(path, tmp)
        events[volume] = r.stdout
        levels[volume] = rms(out[volume])
    check(len(out["0"]) == len(out["1"]) == len(out["0.5"]), "volume 0, 0.5 and 1 give the same length")
    check(events["0"] == events["1"] and "phoneme" in events["0"], "volume 0 gives the callbacks of volume 1")
    check(np.max(np.abs(out["0"])) == 0, "volume 0 through the plug-in is silence (peak %d)" % np.max(np.abs(out["0"])))
    check(abs(levels["0.5"] / levels["1"] - 0.5) < 0.05, "volume 0.5 halves the RMS (%.3f)" % (levels["0.5"] / levels["1"]))


def prosody(tmp):
    text = "The quick brown fox jumps over the lazy dog."
    base = speech(speak(tmp, "<speak>%s</speak>" % text))
    f0 = median_f0(base, tmp)
    level = rms(base)
    print("plain: %d samples of speech, median F0 %.1f Hz, RMS %.0f" % (len(base), f0, level))
    # (attribute, what is measured, what it should come to, tolerance as a fraction)
    # length: speech length / plain; f0: median F0 / plain (or Hz for the Hz forms); rms: RMS / plain.
    table = [
        ("rate='50%'", "length", 2.0, 0.1), ("rate='200%'", "length", 0.5, 0.1),
        ("rate='+50%'", "length", 1 / 1.5, 0.1), ("rate='1.5'", "length", 1 / 1.5, 0.1),
        ("rate='x-slow'", "length", 2.0, 0.1), ("rate='slow'", "length", 1 / 0.75, 0.1),
        ("rate='medium'", "length", 1.0, 0.05), ("rate='fast'", "length", 1 / 1.5, 0.1),
        ("rate='x-fast'", "length", 0.5, 0.1),
        ("pitch='+50%'", "f0", 1.5, 0.08), ("pitch='-10%'", "f0", 0.9, 0.05),
        ("pitch='+2st'", "f0", 2 ** (2 / 12), 0.05), ("pitch='-2st'", "f0", 2 ** (-2 / 12), 0.05),
        ("pitch='x-low'", "f0", 0.7, 0.08), ("pitch='low'", "f0", 0.85, 0.08),
        ("pitch='high'", "f0", 1.2, 0.08), ("pitch='x-high'", "f0", 1.4, 0.08),
        ("pitch='+20Hz'", "hz", f0 + 20, 0.05), ("pitch='-20Hz'", "hz", f0 - 20, 0.05),
        ("pitch='150Hz'", "hz", 150.0, 0.1), ("pitch='220Hz'", "hz", 220.0, 0.1),
        ("volume='20%'", "rms", 0.2, 0.1), ("volume='x-soft'", "rms", 0.25, 0.1),
        ("volume='soft'", "rms", 0.5, 0.1), ("volume='50'", "rms", 0.5, 0.1),
        ("volume='-6dB'", "rms", 0.501, 0.1), ("volume='-10'", "rms", 0.9, 0.1),
        ("volume='medium'", "rms", 1.0, 0.05),
    ]
    for attr, kind, want, tol in table:
        x = speak(tmp, "<speak><prosody %s>%s</prosody></speak>" % (attr, text))
        s = speech(x)
        got = {"length": len(s) / len(base), "f0": median_f0(s, tmp) / f0, "hz": median_f0(s, tmp),
               "rms": rms(s) / level}[kind]
        check(abs(got - want) <= tol * want, "prosody %s: %s %.3f, %.3f wanted" % (attr, kind, got, want))
    # Louder: the level-dependent gain of gains above 1 raises the RMS by more than half the gain's
    # excess and by no more than twice the gain.
    for attr, gain in (("volume='+6dB'", 1.995), ("volume='loud'", 1.5), ("volume='x-loud'", 2.0),
                       ("volume='+10'", 1.1)):
        got = rms(speech(speak(tmp, "<speak><prosody %s>%s</prosody></speak>" % (attr, text)))) / level
        check(1 + 0.5 * (gain - 1) <= got <= 2 * gain, "prosody %s: RMS x %.3f for a gain of %.3f" % (attr, got, gain))
    silent = speak(tmp, "<speak><prosody volume='silent'>%s</prosody></speak>" % text)
    check(np.max(np.abs(silent)) == 0, "prosody volume='silent' is silence")
    # Inside the signal element of the speak tool's own rate, the two combine.
    s = speech(speak(tmp, "<speak><prosody rate='50%%'>%s</prosody></speak>" % text, extra=("--rate", "2")))
    check(abs(len(s) / len(base) - 1.0) < 0.1, "prosody rate 50%% inside rate 2 keeps the length (%.3f)" % (len(s) / len(base)))


def fast_speech(tmp):
    text = "I saw a cat at the zoo and it ate an egg by a tree in the rain."
    for pipe in (16, 0):
        base = None
        for rate in (1.0, 1.5, 2.0, 2.5, 3.0):
            x, words, _ = spans(tmp, text, rate, pipe)
            a, b = int(words[0][1] * RATE), int(words[-1][2] * RATE)
            whole = rms(x[a:b])
            rel = [rms(x[int(w[1] * RATE):max(int(w[2] * RATE), int(w[1] * RATE) + 1)]) / whole for w in words]
            if base is None:
                base, length = rel, b - a
                continue
            worst = min(range(len(rel)), key=lambda i: min(rel[i] / base[i], base[i] / max(rel[i], 1e-9)))
            q = rel[worst] / base[worst]
            check(1 / 3 <= q <= 3, "pipe %d, rate %.1f: every word audible (least kept: %r %.2f of %.2f)"
                  % (pipe, rate, words[worst][0], rel[worst], base[worst]))
            check(abs((b - a) / length - 1 / rate) < 0.1 / rate,
                  "pipe %d, rate %.1f: the speech %.3f of its length at 1.0" % (pipe, rate, (b - a) / length))


def lexicon(tmp):
    lex = os.path.join(tmp, "user_lexicon.txt")
    with open(lex, "w") as f:
        f.write("tomato\tt@m@to\n")
    text = "I like tomato soup."
    env = dict(os.environ, QNDR_LOG_LEVEL="warn")
    runs = {}
    for name, extra in (("plain", []), ("lexicon", ["--lexicon", lex])):
        path = os.path.join(tmp, "lex_%s.aiff" % name)
        r = subprocess.run([QNSAY, "-v", VOICE, "-e", "-o", path, "-t", text] + extra,
                           capture_output=True, text=True, env=env)
        runs[name] = (read_aiff(path, tmp), r.stdout, r.stderr)
    x, events, err = runs["lexicon"]
    check("user lexicon " in err and ", line 1: unknown phone 't@m@to'" in err,
          "the plug-in's refused line is reported: %r" % err[-300:])
    check(np.array_equal(x, runs["plain"][0]) and events == runs["plain"][1],
          "the refused word is spoken as without the lexicon")
    check("phoneme -1" not in events, "no phoneme callback of an unknown phone")
    bad = os.path.join(tmp, "bad_lexicon.txt")
    with open(bad, "w") as f:
        f.write("hello h@llo\nzorblax k_ae1_t\nqux\tk_w_uh1_ks_zz9\n")
    _, with_lex, lines = spans(tmp, "Hello zorblax qux.", lexicon=bad)
    _, without, _ = spans(tmp, "Hello zorblax qux.")
    check("lexicon 1 2" in lines, "the engine's loader answers 1 with 2 lines refused: %r" % lines[-3:])
    check([w[3] for w in with_lex] == [without[0][3], " . k ae1 t", without[2][3]],
          "hello and qux keep their pronunciations, zorblax takes the lexicon's: %r"
          % [w[3] for w in with_lex])


def inserted_audio(tmp):
    def write_tone(rate):
        path = os.path.join(tmp, "tone%d.wav" % rate)
        t = np.arange(rate) / float(rate)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes((8000 * np.sin(2 * np.pi * 500 * t)).astype("<i2").tobytes())
        return path

    tone = write_tone(8000)
    plain = speak(tmp, "<speak>Hi there. Bye now.</speak>", name="noaudio")
    x = speak(tmp, "<speak>Hi there. <audio src='%s'/> Bye now.</speak>" % tone, name="audio")
    # The same second at the voice's own rate, inserted as it stands: whatever pauses the speech
    # around an inserted file has, the two differ only by the resampled second's length.
    same = speak(tmp, "<speak>Hi there. <audio src='%s'/> Bye now.</speak>" % write_tone(RATE),
                 name="audio16k")
    added = len(x) - len(plain)
    check(abs(len(x) - len(same)) <= 16,
          "one second at 8000 Hz is one second at 16000 Hz (%d samples added, %d at 16000 Hz)"
          % (added, len(same) - len(plain)))
    start = int(np.argmax(x[:len(plain)] != plain)) if not np.array_equal(x[:len(plain)], plain) else len(plain)
    seg = x[start:start + 16000]
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    peak = np.argmax(spectrum) * RATE / len(seg)
    check(abs(peak - 500) < 5, "its tone stays at 500 Hz (%.1f Hz)" % peak)


with tempfile.TemporaryDirectory() as tmp:
    volume_zero(tmp)
    prosody(tmp)
    fast_speech(tmp)
    lexicon(tmp)
    inserted_audio(tmp)

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
