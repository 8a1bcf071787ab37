#!/usr/bin/python3
"""The say tool speaks through the plug-in's entry points as a user runs it, with either built
voice: text with embedded commands to an AIFF file that sox reads (48000 Hz, mono, 16-bit, not
silent), the callbacks it prints (the sync code, then every word at its place in the caller's
text), the rate property reaching the speech, standard input, and its failures.

usage: qnsay_check.py QNSAY VOICE
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def soxi(flag, path):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


def rms(path):
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith("RMS     amplitude"):
            return float(line.split()[-1])
    return 0.0


def main():
    qnsay, voice = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="qnsay_check_")

    def say(args, stdin=None):
        return subprocess.run([qnsay, "-v", voice] + args, input=stdin, capture_output=True)

    # Text with embedded commands, its callbacks printed.
    text = "[[sync 3]]The quick brown fox. [[rate 200; emph +]]It jumps over [[slnc 100]]the dog."
    out = os.path.join(tmp, "speech.aiff")
    r = say(["-o", out, "-e", "-t", text])
    check(r.returncode == 0, "speaking answered %d: %s" % (r.returncode, r.stderr.decode()))
    lines = r.stdout.decode().splitlines()
    # The text's leading pause, a silence phoneme (0), comes before the sync code that stands in
    # it, and both before the first word.
    check(lines[:2] == ["phoneme 0", "sync 3"], "the leading silence, then the sync code: %r" % lines[:2])
    words = []
    for line in lines:
        f = line.split(" ", 3)
        if f[0] == "word":
            loc, length, said = int(f[1]), int(f[2]), f[3] if len(f) > 3 else ""
            check(text[loc:loc + length] == said, "word %r is the caller's text at %d" % (said, loc))
            words.append(said.strip(".,"))
    check(words == ["The", "quick", "brown", "fox", "It", "jumps", "over", "the", "dog"],
          "the words in order: %r" % words)
    check(any(line.startswith("phoneme ") for line in lines), "phoneme callbacks")
    check(soxi("-t", out) == "aiff", "an AIFF file")
    check(soxi("-r", out) == "48000", "at 48000 Hz")
    check(soxi("-c", out) == "1", "mono")
    check(soxi("-b", out) == "16", "16-bit")
    seconds = float(soxi("-D", out))
    check(1.0 < seconds < 10.0, "%.2f s of speech" % seconds)
    check(rms(out) > 0.01, "speech, not silence (RMS %.4f)" % rms(out))

    # The rate property reaches the speech: twice the rate, well under the time.
    plain = "The quick brown fox jumps over the lazy dog."
    lengths = {}
    for rate in ("150", "300"):
        path = os.path.join(tmp, "rate%s.aiff" % rate)
        r = say(["-o", path, "-r", rate, "-t", plain])
        check(r.returncode == 0, "speaking at rate %s" % rate)
        lengths[rate] = float(soxi("-D", path))
    check(lengths["300"] < 0.75 * lengths["150"], "rate 300 is faster than 150: %r" % lengths)

    # Standard input.
    path = os.path.join(tmp, "stdin.aiff")
    r = say(["-o", path, "-"], stdin=b"Hello there.\n")
    check(r.returncode == 0 and float(soxi("-D", path)) > 0.3, "text from standard input")

    # Failures: a voice file that is not there, text that is not UTF-8, an unknown option.
    cases = [
        ([qnsay, "-v", os.path.join(tmp, "none.voice"), "-o", path, "-t", "Hi."], 1,
         "qnsay: cannot read the voice file \"%s\": No such file or directory" % os.path.join(tmp, "none.voice")),
        ([qnsay, "-v", voice, "-o", path, "-t", b"caf\xe9"], 1,
         "qnsay: the text is not UTF-8"),
        ([qnsay, "-v", voice, "--no-such-option"], 2, "usage: qnsay"),
        ([qnsay, "-t", "Hi."], 2, "usage: qnsay"),
    ]
    for argv, code, message in cases:
        r = subprocess.run(argv, capture_output=True)
        check(r.returncode == code, "%r answers %d, not %d" % (argv[1:], r.returncode, code))
        check(message in r.stderr.decode("utf-8", "replace"), "%r says %r: %r" % (argv[1:], message, r.stderr))

    check_devices(qnsay, voice)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


def check_devices(qnsay, voice):
    """The audio devices: --list-devices prints the system's default output as 0 and then ALSA's
    own playback devices (aplay -L is the judge) as 1 and up; speaking to a device that is not
    there, or that does not open, fails with status -200, exit 1 and the reason; ALSA's null
    output, where the machine has it, takes the speech."""
    r = subprocess.run([qnsay, "--list-devices"], capture_output=True, text=True)
    check(r.returncode == 0, "--list-devices answers 0: %r" % r.stderr)
    listed = [line.split("\t") for line in r.stdout.splitlines()]
    check(all(len(f) == 3 for f in listed), "id, name and description on each line: %r" % listed)
    check(listed[:1] == [["0", "default", "the system's default output"]], "the default output first: %r" % listed[:1])
    try:
        aplay = subprocess.run(["aplay", "-L"], capture_output=True, text=True).stdout
        names = [line for line in aplay.splitlines() if line and not line[0].isspace()]
        check([f[1] for f in listed[1:]] == names, "ALSA's playback devices: %r against %r" % (listed[1:], names))
        check([f[0] for f in listed[1:]] == [str(i) for i in range(1, len(names) + 1)], "ids 1 and up: %r" % listed)
    except FileNotFoundError:
        print("aplay (alsa-utils) is not installed: the list is not judged")
    past = str(len(listed))
    r = subprocess.run([qnsay, "-v", voice, "-d", past, "-t", "Hello."], capture_output=True)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1, "device %s that is not there: exit %d" % (past, r.returncode))
    check("audio: no output device has the id %s" % past in err, "the reason: %r" % err)
    check("qnsay: audio device %s did not open (status -200)" % past in err, "the status: %r" % err)
    for f in listed[1:]:
        if f[1] == "null":
            r = subprocess.run([qnsay, "-v", voice, "-d", f[0], "-t", "Hello."], capture_output=True)
            check(r.returncode == 0, "ALSA's null output takes the speech: %d %r" % (r.returncode, r.stderr[-300:]))


if __name__ == "__main__":
    sys.exit(main())
